export { invoke, listen, currentWindowLabel, type UnlistenFn, type HostEvent } from './core';
export * from './commands';
export * from './window';
export type * from './records';
export * from './traceRecords';
