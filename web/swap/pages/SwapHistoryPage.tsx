import { SwapHistoryPage } from './SwapReceiptPages';

export default SwapHistoryPage;
