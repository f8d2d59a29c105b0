import { createApiClient } from '../../core/api/createApiClient';
import { orderPadWriteBenchmark } from '../../core/api/orderPadBenchmark';
import { publishRequestLog, RequestLog } from '../../core/api/requestLog';

// The restaurant's client copy: kitchen and order-pad writes may take longer, and the request
// log helps the support desk see where the time goes.
const requestLog = new RequestLog();
export const api = createApiClient({ timeoutMs: 30_000, proxiesImages: true, requestLog });
publishRequestLog(requestLog, orderPadWriteBenchmark(api, requestLog));
