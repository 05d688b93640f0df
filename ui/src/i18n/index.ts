// The translation instance of a page: composition mode, the shared locale at creation, English as
// the fallback, both catalogues.
import { createI18n } from 'vue-i18n';
import { enUS, zhCN } from './catalogues';
import { fallbackLocale, useLocalePref } from './locale';

export const messages = { 'en-US': enUS, 'zh-CN': zhCN };

export function createTranslation() {
  return createI18n({
    legacy: false,
    locale: useLocalePref().locale.value,
    fallbackLocale,
    messages,
  });
}
