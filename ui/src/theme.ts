// The main page's theme mode, shared by every reader: "light", "dark" or "system", with the dark
// flag and the widget library's colour overrides that follow from it.
import type { GlobalThemeOverrides } from 'naive-ui';
import { computed, ref } from 'vue';

export type ThemeMode = 'light' | 'dark' | 'system' | (string & {});

export const lightOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: '#5DBB63',
    primaryColorHover: '#59b05f',
    primaryColorPressed: '#4c9a52',
    primaryColorSuppl: '#5DBB63',
    bodyColor: '#F5FBF6',
  },
};

export const darkOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: '#18FF6D',
    primaryColorHover: '#1cfb6c',
    primaryColorPressed: '#12e45f',
    primaryColorSuppl: '#18FF6D',
    bodyColor: '#0B0F0E',
  },
};

type MatchMedia = (query: string) => { matches: boolean };

function systemPrefersDark(matchMedia: MatchMedia | undefined): boolean {
  return typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)').matches : false;
}

export function isDarkMode(mode: ThemeMode, matchMedia: MatchMedia | undefined): boolean {
  if (mode === 'dark') return true;
  if (mode === 'system') return systemPrefersDark(matchMedia);
  return false;
}

const mode = ref<ThemeMode>('light');
// The system's scheme is read when the mode changes; a `computed` of `mode` alone is derived again
// only on a real change of the value, which is when the system's answer is meant to be read.
const isDark = computed(() =>
  isDarkMode(mode.value, typeof window === 'undefined' ? undefined : window.matchMedia?.bind(window)),
);
const themeOverrides = computed(() => (isDark.value ? darkOverrides : lightOverrides));

export function useThemeMode() {
  return {
    mode,
    isDark,
    themeOverrides,
    setThemeMode: (value: ThemeMode) => {
      mode.value = value;
    },
  };
}
