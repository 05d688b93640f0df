// The one store of the plain roots: what the back end answered.
import { defineStore } from 'pinia';

export const useBridgeStore = defineStore('bridge', {
  state: () => ({ platform: null as string | null }),
});
