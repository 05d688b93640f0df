// The dialogs' seam to the usage analytics: the root provides the reporting function under this key;
// without a provider a usage event goes nowhere. A report never fails its caller.
import { inject, type InjectionKey } from 'vue';

export type TrackEvent = (name: string, properties: Record<string, unknown>) => void;

export const trackEventKey: InjectionKey<TrackEvent> = Symbol('trackEvent');

export function useTrackEvent(): TrackEvent {
  const track = inject(trackEventKey, null);
  return (name, properties) => {
    try {
      track?.(name, properties);
    } catch (error) {
      console.warn('track event failed', error);
    }
  };
}
