// Message catalogues and the translation instance of a page. The locale follows the browser
// language: Chinese gives "zh-CN", anything else "en-US", which is also the fallback.
import { createI18n } from 'vue-i18n';

export const messages = {
  'en-US': {
    bridge: {
      title: 'Velto',
      waiting: 'Connecting to the back end…',
      platform: 'Back end answered get_platform: {platform}',
      failed: 'The back end did not answer: {error}',
    },
  },
  'zh-CN': {
    bridge: {
      title: 'Velto',
      waiting: '正在连接后端…',
      platform: '后端 get_platform 回答：{platform}',
      failed: '后端没有回答：{error}',
    },
  },
};

export function initialLocale(language: string | undefined): 'en-US' | 'zh-CN' {
  return (language ?? '').toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}

export function createTranslation() {
  return createI18n({
    legacy: false,
    locale: initialLocale(typeof navigator === 'undefined' ? undefined : navigator.language),
    fallbackLocale: 'en-US',
    messages,
  });
}
