// The page's locale: English or Chinese, guessed from the web view's language settings when the
// module loads and shared by every reader on the page.
import { ref } from 'vue';

export type Locale = 'en-US' | 'zh-CN';
export const supportedLocales: readonly Locale[] = ['en-US', 'zh-CN'];
export const fallbackLocale: Locale = 'en-US';

// Every Chinese tag gives zh-CN, every other non-empty tag en-US, a blank or missing tag nothing.
export function mapLanguageTag(tag: string | null | undefined): Locale | undefined {
  if (tag === undefined || tag === null) return undefined;
  const normalized = String(tag).trim().toLowerCase();
  if (normalized === '') return undefined;
  if (normalized === 'zh' || normalized.startsWith('zh-') || normalized.startsWith('zh_')) return 'zh-CN';
  return 'en-US';
}

interface LanguageSource {
  navigator?: { languages?: readonly string[] | unknown; language?: string } | undefined;
  documentLang?: string | undefined;
}

function currentLanguageSource(): LanguageSource {
  return {
    navigator: typeof navigator === 'undefined' ? undefined : navigator,
    documentLang: typeof document === 'undefined' ? undefined : document.documentElement?.lang,
  };
}

export function detectInitialLocale(source: LanguageSource = currentLanguageSource()): Locale {
  const nav = source.navigator;
  if (nav) {
    const tags = Array.isArray(nav.languages) ? (nav.languages as unknown[]) : [nav.language];
    for (const tag of tags) {
      const locale = mapLanguageTag(typeof tag === 'string' ? tag : undefined);
      if (locale) return locale;
    }
  }
  return mapLanguageTag(source.documentLang) ?? fallbackLocale;
}

const sharedLocale = ref<string>(detectInitialLocale());

export function useLocalePref() {
  return {
    locale: sharedLocale,
    setLocale: (value: string) => {
      sharedLocale.value = value;
    },
    supported: supportedLocales,
    fallback: fallbackLocale,
  };
}
