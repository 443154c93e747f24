export { BuyPage as default } from './RampPage';
