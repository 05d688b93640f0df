// Window listeners that a view attaches while it is shown and detaches when it goes; attaching twice
// adds nothing.
export type WindowListener = [type: string, handler: EventListener, capture: boolean];

export function useWindowListeners(listeners: WindowListener[]) {
  let attached = false;
  return {
    attach() {
      if (attached) return;
      attached = true;
      for (const [type, handler, capture] of listeners) window.addEventListener(type, handler, capture);
    },
    detach() {
      if (!attached) return;
      attached = false;
      for (const [type, handler, capture] of listeners) window.removeEventListener(type, handler, capture);
    },
  };
}
