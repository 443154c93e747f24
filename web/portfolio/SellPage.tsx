export { SellPage as default } from './RampPage';
