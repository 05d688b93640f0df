import { onBeforeUnmount, watch } from 'vue';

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

// A blur that a focus follows at once is no loss of focus: on X11 every press of a global hotkey
// lends the keyboard to the hotkey's grab for a moment, and the window gets the focus back when the
// key is released. Such a press must not close a dialog that is waiting for that very hotkey.
export const focusReturnMs = 250;

export function focusLoss(onLost: () => void) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const onBlur = () => {
    cancel();
    timer = setTimeout(() => {
      timer = null;
      onLost();
    }, focusReturnMs);
  };
  const listeners: WindowListener[] = [
    ['blur', onBlur, false],
    ['focus', cancel, false],
  ];
  return { listeners, cancel };
}

// Window listeners attached while `open()` holds and detached when it stops or the view goes;
// `onChange` runs at once and at every change of `open()`, before the listeners follow it, and
// `onDetach` after every detach.
export function useListenersWhileOpen(
  open: () => boolean,
  listeners: WindowListener[],
  { onChange, onDetach }: { onChange?: (open: boolean) => void; onDetach?: () => void } = {},
) {
  const attached = useWindowListeners(listeners);
  const detach = () => {
    attached.detach();
    onDetach?.();
  };
  watch(
    open,
    (value) => {
      onChange?.(value);
      if (value) attached.attach();
      else detach();
    },
    { immediate: true },
  );
  onBeforeUnmount(detach);
}
