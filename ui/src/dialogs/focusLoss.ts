// Dialogs that close when the page's window loses the focus (the user switched to another
// application): a window "blur" listener that lives exactly while the dialog is open.
import { onBeforeUnmount, watch, type Ref } from 'vue';

export function useCloseOnFocusLoss(open: Ref<boolean>, onLoss: () => void, onOpen?: () => void): void {
  let listening = false;
  const handler = () => onLoss();
  const stop = () => {
    if (!listening) return;
    window.removeEventListener('blur', handler);
    listening = false;
  };
  watch(
    open,
    (value) => {
      if (value) {
        onOpen?.();
        if (!listening) window.addEventListener('blur', handler);
        listening = true;
      } else {
        stop();
      }
    },
    { immediate: true },
  );
  onBeforeUnmount(stop);
}
