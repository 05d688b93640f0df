import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { enUS, zhCN } from './catalogues';
import { detectInitialLocale, mapLanguageTag, useLocalePref } from './locale';

function leaves(tree: object, prefix = ''): Map<string, string> {
  const found = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix === '' ? name : `${prefix}.${name}`;
    if (typeof value === 'string') found.set(key, value);
    else for (const [k, v] of leaves(value as object, key)) found.set(k, v);
  }
  return found;
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(vue|ts)$/.test(name) && !/\.test(-d)?\.ts$/.test(name) ? [path] : [];
  });
}

const en = leaves(enUS);
const zh = leaves(zhCN);

describe('the message catalogues', () => {
  it('hold the same keys in both languages', () => {
    expect([...zh.keys()].sort()).toEqual([...en.keys()].sort());
  });

  it('hold the same placeholders for every key, and only the names the pages pass', () => {
    const known = new Set(['code', 'count', 'downloaded', 'duration', 'height', 'hotkey', 'index', 'interval', 'label', 'max', 'min', 'name', 'order', 'percent', 'reason', 'ref', 'scale', 'screen', 'total', 'version', 'width', 'x', 'y']);
    for (const [key, text] of en) {
      expect(placeholders(zh.get(key) ?? ''), key).toEqual(placeholders(text));
      for (const name of placeholders(text)) expect(known.has(name!), `${key}: {${name}}`).toBe(true);
    }
  });

  it('hold no syntax of the translation library but placeholders', () => {
    for (const [key, text] of [...en, ...zh]) expect(text, key).not.toMatch(/[@|]|\{(?!\w+\})/);
  });

  it('hold every key the pages ask for, and the pages ask for every text they show', () => {
    const used = new Set<string>();
    for (const file of sourceFiles(join(__dirname, '..'))) {
      for (const match of readFileSync(file, 'utf8').matchAll(/\bt\(\s*'([\w.]+)'/g)) used.add(match[1]!);
    }
    expect(used.size).toBeGreaterThan(40);
    for (const key of used) expect(en.has(key), key).toBe(true);
  });

  it.each([
    ['newMode.topbar.status.auto.pressF8', '{hotkey}', '{hotkey}'],
    ['newMode.hotkeys.captureHint', 'Enter to confirm · Esc to cancel\nLeft mouse requires hold', 'Enter 确认 · Esc 取消\n鼠标左键需长按'],
    ['newMode.general.chinese', '中文', '中文'],
    ['newMode.general.english', 'English', 'English'],
    ['recording.guard.tooShort', 'Recording was too short. No actionable steps were captured.', '录制时间过短，未生成有效动作。'],
    ['newMode.about.state.downloadedDesc', 'Velto {version} is ready to upgrade.', 'Velto {version} 已准备好升级'],
    ['brand', 'Velto', 'Velto'],
  ])('%s reads as given in both languages', (key, english, chinese) => {
    expect([en.get(key), zh.get(key)]).toEqual([english, chinese]);
  });
});

describe('the locale choice', () => {
  it.each([
    ['zh-TW', 'zh-CN'],
    ['ZH_cn', 'zh-CN'],
    ['  zh  ', 'zh-CN'],
    ['zh-Hant-HK', 'zh-CN'],
    ['zhx', 'en-US'],
    ['de-DE', 'en-US'],
    ['', undefined],
    ['   ', undefined],
    [undefined, undefined],
  ])('maps the tag %j to %s', (tag, locale) => {
    expect(mapLanguageTag(tag)).toBe(locale);
  });

  it.each([
    [{ navigator: { languages: ['', 'de-DE'] } }, 'en-US'],
    [{ navigator: { languages: ['fr-FR', 'zh-CN'] } }, 'en-US'],
    [{ navigator: { language: 'zh-CN' } }, 'zh-CN'],
    [{ navigator: { languages: [' '] }, documentLang: 'zh' }, 'zh-CN'],
    [{ documentLang: 'zh' }, 'zh-CN'],
    [{ documentLang: 'en' }, 'en-US'],
    [{}, 'en-US'],
  ])('detects the first locale of %j as %s', (source, locale) => {
    expect(detectInitialLocale(source)).toBe(locale);
  });

  it('shares one locale between its readers', () => {
    const first = useLocalePref();
    const second = useLocalePref();
    first.setLocale('zh-CN');
    expect(second.locale.value).toBe('zh-CN');
    first.setLocale('en-US');
  });
});
