// Mounting page components in tests (jsdom): a recording host installed as the page's bridge, a
// fresh store, and the translation with both catalogues.
import { mount, type ComponentMountingOptions } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import type { Component } from 'vue';
import { createI18n } from 'vue-i18n';
import { messages } from '../i18n';
import { FakeHost } from './fakeHost';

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
