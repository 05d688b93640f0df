// Type checks of the command bridge, run by vitest's type checker: the wrappers take and give the
// back end's records, so a page that sends a malformed record or reads a field that does not exist
// fails the build instead of the back end's argument reader.
import { describe, expectTypeOf, it } from 'vitest';
import type * as commands from './commands';
import * as bridge from './index';
import type {
  AppConfig,
  CapturedTemplate,
  ClickStatusReply,
  RecordingResult,
  RecordingSession,
  UpdateCallResult,
  UpdateCheckResult,
  UpdaterPayload,
  WindowGuardSpec,
} from './index';

type Wrappers = typeof commands;
type Wrapper = Extract<keyof Wrappers, string>;
// Wrappers that answer `unknown` or take an `unknown` argument; the error-code reader takes any
// failure value by its nature.
type UntypedAnswer = {
  [K in Wrapper]: Wrappers[K] extends (...args: never[]) => Promise<infer R> ? (unknown extends R ? K : never) : never;
}[Wrapper];
type UntypedArgument = {
  [K in Exclude<Wrapper, 'readErrorCode'>]: Wrappers[K] extends (...args: infer A) => unknown
    ? unknown extends A[number]
      ? K
      : never
    : never;
}[Exclude<Wrapper, 'readErrorCode'>];

describe('bridge records', () => {
  it('no wrapper answers or takes an untyped value', () => {
    expectTypeOf<UntypedAnswer>().toEqualTypeOf<never>();
    expectTypeOf<UntypedArgument>().toEqualTypeOf<never>();
  });

  it('answers are the back end records', () => {
    expectTypeOf(bridge.getConfig).returns.resolves.toEqualTypeOf<AppConfig>();
    expectTypeOf(bridge.setConfig).returns.resolves.toEqualTypeOf<AppConfig>();
    expectTypeOf(bridge.stopClick).returns.resolves.toEqualTypeOf<ClickStatusReply>();
    expectTypeOf(bridge.getWindowGuardForPoint).returns.resolves.toEqualTypeOf<WindowGuardSpec | null>();
    expectTypeOf(bridge.captureTemplate).returns.resolves.toEqualTypeOf<CapturedTemplate>();
    expectTypeOf(bridge.startRecording).returns.resolves.toEqualTypeOf<RecordingSession>();
    expectTypeOf(bridge.stopRecording).returns.resolves.toEqualTypeOf<RecordingResult>();
    expectTypeOf(bridge.checkUpdate).returns.resolves.toEqualTypeOf<UpdateCallResult<UpdateCheckResult>>();
    expectTypeOf(bridge.onUpdaterPayload).parameter(0).parameter(0).toEqualTypeOf<UpdaterPayload>();
  });

  it('malformed arguments are refused', () => {
    // @ts-expect-error a screen point needs both coordinates
    void bridge.setTargetSpec({ ScreenPoint: { x: 1 } }, null);
    // @ts-expect-error a window-relative point needs its window selector
    void bridge.setTargetSpec({ WindowRelative: { relX: 1, relY: 2 } }, null);
    // @ts-expect-error there is no such click button
    void bridge.setConfig({ behavior: { clickButton: 'center' } });
    // @ts-expect-error the close-button preference is one of two words
    void bridge.setConfig({ preference: { closeButtonBehavior: 'hide' } });
    // @ts-expect-error a capture rectangle has w and h, not width and height
    void bridge.captureTemplate({ rect: { x: 0, y: 0, width: 5, height: 5 } });
    // @ts-expect-error feedback carries the installation facts
    void bridge.submitFeedback({ message: 'm', email: 'e' });
    // @ts-expect-error a replay request names the recording it replays
    void bridge.startRecordingReplay({ events: [] });
    // @ts-expect-error modifiers give all four keys
    void bridge.pushRecordingEvent({ eventType: 'key.down', ts: 't', timeMs: 1, modifiers: { alt: true } });
  });

  it('well-formed arguments are taken', () => {
    expectTypeOf(bridge.setTargetSpec).toBeCallableWith('None', null);
    expectTypeOf(bridge.setTargetSpec).toBeCallableWith({ ScreenPoint: { x: 1, y: 2 } }, { screenId: 0, coordSpace: 'physical' });
    expectTypeOf(bridge.setConfig).toBeCallableWith({ behavior: { strategy: { id: 'jitter_interval', params: { baseMs: 100, jitterMs: 20 } } } });
    expectTypeOf(bridge.setConfig).toBeCallableWith({ preference: { hotkeys: { startStop: 'F7' } } });
  });
});
