import { describe, expect, it } from 'vitest';
import { isDarkMode, useThemeMode } from './theme';

const prefers = (dark: boolean) => (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && dark });

describe('the theme mode', () => {
  it.each([
    ['dark', prefers(false), true],
    ['light', prefers(true), false],
    ['system', prefers(true), true],
    ['system', prefers(false), false],
    ['system', undefined, false],
    ['sepia', prefers(true), false],
  ])('mode %s draws dark: %s', (mode, matchMedia, dark) => {
    expect(isDarkMode(mode, matchMedia)).toBe(dark);
  });

  it('is one mode for every reader, with the overrides of its flag', () => {
    const first = useThemeMode();
    const second = useThemeMode();
    expect(second.isDark.value).toBe(false);
    first.setThemeMode('dark');
    expect(second.mode.value).toBe('dark');
    expect(second.isDark.value).toBe(true);
    expect(second.themeOverrides.value.common?.primaryColor).toBe('#18FF6D');
    first.setThemeMode('light');
    expect(second.themeOverrides.value.common?.primaryColor).toBe('#5DBB63');
  });
});
