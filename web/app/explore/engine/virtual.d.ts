// The engine module's address among the built assets (null in a build or test run without it).
declare module 'virtual:lf-engine-wasm' {
  const url: string | null;
  export default url;
}
