// Mounting page components in tests (jsdom): a recording host installed as the page's bridge, a
// fresh store set and the translation with both catalogues; `mountInPage` also puts the widget
// library's message provider around the component.
import { mount, type ComponentMountingOptions, type VueWrapper } from '@vue/test-utils';
import { NMessageProvider } from 'naive-ui';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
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

export function installDomHost(): { host: FakeHost; pinia: Pinia } {
  const host = new FakeHost();
  window.__VELTO_IPC__ = host;
  localStorage.clear();
  const pinia = createPinia();
  setActivePinia(pinia);
  return { host, pinia };
}

export function mountPage<C extends Component>(
  component: C,
  pinia: Pinia,
  options: ComponentMountingOptions<C> & { locale?: string } = {},
) {
  const i18n = createI18n({ legacy: false, locale: options.locale ?? 'en-US', fallbackLocale: 'en-US', messages });
  const { locale: _locale, global, ...rest } = options;
  return mount(component, {
    attachTo: document.body,
    ...rest,
    global: { ...global, plugins: [i18n, pinia, ...(global?.plugins ?? [])] },
  } as ComponentMountingOptions<C>);
}
