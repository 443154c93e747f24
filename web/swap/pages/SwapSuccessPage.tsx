import { SwapSuccessPage } from './SwapReceiptPages';

export default SwapSuccessPage;
