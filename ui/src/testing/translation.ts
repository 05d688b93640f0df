// The page's translation instance for component tests, in the locale a test asks for.
import { createI18n } from 'vue-i18n';
import { messages } from '../i18n';

export function translation(locale: 'en-US' | 'zh-CN' = 'en-US') {
  return createI18n({ legacy: false, locale, fallbackLocale: 'en-US', messages });
}
