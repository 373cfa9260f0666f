declare module 'virtual:academy-search' {
  import type { SearchRecord } from './search';
  const records: SearchRecord[];
  export default records;
}
