// Mounts a component of the main page in jsdom as the page would hold it: the translation, a fresh
// store set and the widget library's message provider around it, and a recording host.
import { mount, type VueWrapper } from '@vue/test-utils';
import { NMessageProvider } from 'naive-ui';
import { createPinia, setActivePinia } from 'pinia';
import { defineComponent, h, type Component } from 'vue';
import { createI18n } from 'vue-i18n';
import { messages } from '../i18n';
import { FakeHost } from './fakeHost';

export interface MountedPage {
  host: FakeHost;
  wrapper: VueWrapper;
  // Switches the page's language, as the settings do.
  setLocale: (locale: 'en-US' | 'zh-CN') => void;
}

export function mountInPage(component: Component, props: Record<string, unknown> = {}, host = new FakeHost()): MountedPage {
  window.__VELTO_IPC__ = host;
  const pinia = createPinia();
  setActivePinia(pinia);
  const i18n = createI18n({ legacy: false, locale: 'en-US', fallbackLocale: 'en-US', messages });
  const Shell = defineComponent({
    setup: () => () => h(NMessageProvider, null, { default: () => h(component, props) }),
  });
  const wrapper = mount(Shell, { global: { plugins: [i18n, pinia] }, attachTo: document.body });
  return { host, wrapper, setLocale: (locale) => (i18n.global.locale.value = locale) };
}

// The texts of the toast messages on the page.
export function toasts(): string[] {
  return [...document.querySelectorAll('.n-message__content')].map((node) => node.textContent?.trim() ?? '');
}
