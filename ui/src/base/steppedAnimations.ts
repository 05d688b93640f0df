// Endless CSS animations of a small mark, drawn a few times a second instead of at every frame.
//
// Why: with its renderer on this kind of machine (software GL, DMA-BUF off), each frame WebKitGTK
// draws costs the web process and the window's process a few milliseconds together, whatever
// little changed. The recording mark's two pulses alone kept a 60 fps stream of frames going for
// as long as a recording ran: about 14 % of a core, more than the recording itself. A pulse of a
// few pixels looks the same drawn 15 times a second; its keyframes, easing and periods stay the
// page's own, evaluated by WebKit at each step.

export interface StepClock {
  now(): number;
  every(ms: number, tick: () => void): () => void;
}

const realClock: StepClock = {
  now: () => performance.now(),
  every(ms, tick) {
    const id = setInterval(tick, ms);
    return () => clearInterval(id);
  },
};

export const markStepMs = 1000 / 15;

// Pauses every animation of `root` and its subtree and moves each to where it would be playing,
// every `stepMs`; the returned function ends the stepping and leaves the animations to play on
// their own from where they are, or, with `resume` false, paused.
export function stepAnimations(
  root: Element,
  stepMs: number = markStepMs,
  clock: StepClock = realClock,
): (resume?: boolean) => void {
  const animations = typeof root.getAnimations === 'function' ? root.getAnimations({ subtree: true }) : [];
  if (animations.length === 0) return () => {};
  const start = clock.now();
  const begun = animations.map((animation) => Number(animation.currentTime ?? 0));
  for (const animation of animations) animation.pause();
  const step = () => {
    const elapsed = clock.now() - start;
    animations.forEach((animation, i) => {
      animation.currentTime = begun[i]! + elapsed;
    });
  };
  const stop = clock.every(stepMs, step);
  let stopped = false;
  return (resume = true) => {
    if (stopped) return;
    stopped = true;
    stop();
    if (!resume) return;
    step();
    for (const animation of animations) animation.play();
  };
}
