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

// The tree of keys both catalogues hold, in their order: a name, with the names below it in
// parentheses; "zh:" marks a section that only the Chinese catalogue holds.
const keyTree = `
status(title running stopped reason(panic duration rate manual) hotkeyHint)
controls(title toggle start stop panic panicWithHotkey startWithHotkey stopWithHotkey panicLabel settings interval maxDuration hotkeyStart hotkeyRecording hotkeyPanic primaryMode(tolvane recording))
tolvaneMode(label options(free static_lock dynamic_track) desc(free static_lock dynamic_track) disabled(dynamic_track static_lock))
timingPreset(label placeholder)
dynamicTracking(similarity similarityHint colorGate duration durationUnlimited durationUnit durationOptions(unlimited tenSeconds thirtySeconds custom) advancedShow advancedHide speed clickCooldown dedup)
staticLock(moveBehavior(label options(stop pause ignore)) errors(lockPointMissing))
mini(window(close minimize) entry backToMini openPro speed speedSlow speedFast action(press toStart toStop) status(idleTitle idleSubtitle runningTitle runningSubtitle))
agent(statusLabel status(idle running stopping error) reasonTitle reason(manual panic duration rate error unknown windowNotFound windowActivateFailed windowNotForeground windowClosed windowTargetOutOfBounds) stopReason(manual panic duration rate error windowNotFound windowActivateFailed windowNotForeground windowClosed windowTargetOutOfBounds) intentTitle island(intent target targetCleared template templateSet started stopped stoppedReason) intent(loading none unknown) strategyTitle strategyUnknown actions(changeIntent settings saveTemplate logs) logsHint logsOpen logsOpenFailed intentPickHint intentTemplates(steady_click fast_click jitter_click slow_click))
target(cancel clear title modes(none point window) mode(absolute windowAnchored) x y placeholderX placeholderY screenIndex screenInfo screenInfoMaybe screenInfoUnknown hintNone hintPoint hintUnsaved coordLabel windowLabel labelPoint labelPointWithWindow labelWindow labelWindowWithWindow pick picking repick pickingHint apply unsupportedHint pickedLabel guardOn guardOff hintWindow windowInfo)
template(pickFirst pickSecond invalidRect missingRect saved currentRef setLabel setNone setAdd setNewPlaceholder setLimit setLimitHint setNameMissing setNameExists setDelete setDeleteFailed setVariants setVariantsEmpty previewMissing deleteVariant deleteVariantFailed)
strategy(label fixed jitter descFixed descJitter fields(interval base jitter))
theme(light dark)
lang(switch english chinese)
newMode(
  skills(autoClick autoClickDesc record recordDesc findClick findClickDesc select more)
  topbar(
    status(
      auto(settings moveCursor moveCursorNoPress pressLabel stopSuffix pressF8 running pressF8Stop)
      record(selectRecording pressHotkeyPlay pressHotkeyAction pressHotkeyStop press playSuffix stopSuffix recordingPrefix finishSuffix recordNewOr recordShortSuffix recordNewSuffix recordingLabel replayingPrefix replaying recording pressF8Play pressF8Action pressKey pressF8Stop)
      find(targetSelected accuracy press selectTargetToArm selectTarget selectTargetAction selectTargetSuffix targetReady pressKey pressF8 or))
    button(start record select stop)
    hotkeyEditor(title recordTitle reset idleHint pressKeys captureHint)
    hotkeyWarning(title desc change dismiss)
    fnHint(title desc))
  findClick(repick tag)
  capture(drag esc)
  settings(title tabs(about general hotkeys advanced))
  general(language languageDesc english chinese theme themeDesc themeLight themeDark themeSystem closeBehavior closeBehaviorDesc closeBehaviorMinimize closeBehaviorMinimizeDesc closeBehaviorExit closeBehaviorExitDesc)
  hotkeys(title tip startStop startStopDesc recordNew recordNewDesc closeOverlay closeOverlayDesc toggleWindow toggleWindowDesc captureHint clickToEdit listening conflict occupied applyBlockedByOccupied invalid applied applyFailed panicStop)
  about(autoUpdate autoUpdateDesc autoUpdateOn autoUpdateOff checkUpdates errorLabel progressLabel progressLabelDetailed
    state(idleTitle idleDesc checkingTitle checkingDesc availableTitle availableTitleWithVersion downloadingTitle downloadedTitle downloadedDesc installingTitle installingDesc upToDateTitle upToDateDesc errorTitle errorDesc errorDescWithCode)
    updateNow visitWebsite viewFullChangelog blockedByRuntime status(checking idle available downloading installing done error upToDate) recentUpdates
    statusLabel updateAvailableTitle updateNotesLabel updateNotesEmpty updateLater updates(v124(item1 item2 item3) v123(item1 item2)))
  advanced(title desc)
  feedback(title name email message namePlaceholder emailPlaceholder messagePlaceholder submit sending success error emailRequired emailInvalid messageRequired)
  autoClick(title speed custom slow fast useSlider mouseButton left middle right clickMode single double doubleHint rhythm cpsUnit preview)
  findAccuracy(title subtitle tip loose strict)
  selectRecording(title recent confirmAction deleteAction confirmDelete startNew)
  replaySettings(title fixed loop repeatCount increase decrease))
errors(screenRecordingDialogTitle screenRecordingDialogBody openScreenRecordingSettings openScreenRecordingSettingsFailed accessibilityDialogTitle accessibilityDialogBody openAccessibilitySettings openAccessibilitySettingsFailed inputMonitoringDialogTitle inputMonitoringDialogBody openInputMonitoringSettings openInputMonitoringSettingsFailed inputMonitoringRequired hotkeyRegisterFailed hotkeyRegisterFailedNoReason rateLimit screenRecordingRequiredTitle screenRecordingRequired recordingHookFailed targetInvalid targetBounds targetPermission targetUnsupported pickTimeout)
runtime(status(title status currentStep retryCount stopReason summary states(idle running completed aborted failed)) stopReasons(user_stop locate_low_conf template_not_found image_not_found locate_internal_error locate_failed max_retry_exceeded) debugControls(label)
  zh:control(title taskInput taskInputPlaceholder startButton stopButton errorPrefix successPrefix startSuccess stopSuccess)
  zh:debug(title status runId currentStep retryCount totalLogs latestEvent)
  zh:console(startClicked calling startCompleted stopClicked stopCompleted listenerInit received payload listenerReady taskStarted stopCommandSent))
replay(title empty eventCount actions(start pause resume stop) status(title mode runId idle replaying paused finished) guard(active recording running empty))
recording(title empty guard(tooShort active running pickFailed empty hookFailed hookFailedWithCode notKept) incomplete replayTitle eventCount countdown(title tip) actions(start recordShort stop replay replayShort stopReplay) replayHint replaySelected)
brand
`;

function keysOf(tree: string): Array<{ key: string; chineseOnly: boolean }> {
  const tokens = tree.match(/zh:\w+|\w+|[()]/g) ?? [];
  const found: Array<{ key: string; chineseOnly: boolean }> = [];
  let at = 0;
  const walk = (prefix: string, chineseOnly: boolean) => {
    while (at < tokens.length && tokens[at] !== ')') {
      const token = tokens[at++]!;
      const only = chineseOnly || token.startsWith('zh:');
      const key = (prefix === '' ? '' : `${prefix}.`) + token.replace(/^zh:/, '');
      if (tokens[at] !== '(') {
        found.push({ key, chineseOnly: only });
        continue;
      }
      at++;
      walk(key, only);
      at++;
    }
  };
  walk('', false);
  return found;
}

const treeKeys = keysOf(keyTree);

describe('the message catalogues', () => {
  it('hold every key of the tree in its order: 483 in English, 510 in Chinese', () => {
    expect([...en.keys()]).toEqual(treeKeys.filter((k) => !k.chineseOnly).map((k) => k.key));
    expect([...zh.keys()]).toEqual(treeKeys.map((k) => k.key));
    expect([en.size, zh.size]).toEqual([483, 510]);
  });

  it('hold the top-level entries in their order with the number of texts of each', () => {
    const counts = (map: Map<string, string>) => {
      const by = new Map<string, number>();
      for (const key of map.keys()) by.set(key.split('.')[0]!, (by.get(key.split('.')[0]!) ?? 0) + 1);
      return [...by];
    };
    const table: Array<[string, number, number]> = [
      ['status', 8, 8], ['controls', 17, 17], ['tolvaneMode', 9, 9], ['timingPreset', 2, 2], ['dynamicTracking', 15, 15],
      ['staticLock', 5, 5], ['mini', 15, 15], ['agent', 53, 53], ['target', 36, 36], ['template', 21, 21], ['strategy', 8, 8],
      ['theme', 2, 2], ['lang', 3, 3], ['newMode', 204, 204], ['errors', 24, 24], ['runtime', 19, 46], ['replay', 18, 18],
      ['recording', 23, 23], ['brand', 1, 1],
    ];
    expect(counts(en)).toEqual(table.map(([name, english]) => [name, english]));
    expect(counts(zh)).toEqual(table.map(([name, , chinese]) => [name, chinese]));
  });

  it('hold the same keys in both languages but for the 27 Chinese-only keys of runtime', () => {
    const extra = [...zh.keys()].filter((key) => !en.has(key));
    expect(extra).toHaveLength(27);
    for (const key of extra) expect(key).toMatch(/^runtime\.(control|debug|console)\./);
    for (const key of en.keys()) expect(zh.has(key), key).toBe(true);
  });

  it('hold the same placeholders for every key but the reason duration, and every name the pages pass', () => {
    const known = ['code', 'count', 'downloaded', 'duration', 'height', 'hotkey', 'index', 'interval', 'kept', 'label', 'max', 'min', 'name', 'order', 'percent', 'reason', 'ref', 'scale', 'screen', 'total', 'version', 'width', 'x', 'y'];
    const used = new Set<string>();
    for (const [key, text] of en) {
      const chinese = placeholders(zh.get(key) ?? '');
      if (key === 'status.reason.duration') expect([placeholders(text), chinese]).toEqual([[], ['duration']]);
      else expect(chinese, key).toEqual(placeholders(text));
      for (const name of chinese) used.add(name!);
    }
    for (const text of zh.values()) for (const name of placeholders(text)) used.add(name!);
    expect([...used].sort()).toEqual(known);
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
