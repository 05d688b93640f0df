// A page script that the whole-program tests put before their own: `watchPlaces(targets)` writes,
// at every frame where anything changed, "E2E <JSON>" with the rectangle and text of each element
// of `targets` (name -> selector) that is shown, the strip's state, the page's size, and whether the
// page has stood still: the same places for ten frames and no animation running.
#pragma once

namespace velto::testing {

inline constexpr const char* kPlacesReporter = R"JS(
  const watchPlaces = (targets) => {
    let last = '';
    let lastPlaces = '';
    let still = 0;
    const report = () => {
      const found = {};
      for (const [name, selector] of Object.entries(targets)) {
        const e = document.querySelector(selector);
        if (!e) continue;
        const r = e.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        found[name] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
                        l: Math.floor(r.left), t: Math.floor(r.top), r: Math.ceil(r.right), b: Math.ceil(r.bottom),
                        text: e.textContent.trim() };
      }
      const root = document.getElementById('new-root');
      const bar = document.querySelector('.new-topbar');
      const button = document.querySelector('.new-primary-btn');
      found.expanded = !!root && root.classList.contains('is-expanded');
      found.condensed = !!bar && bar.classList.contains('is-skill-condensed');
      found.running = !!button && button.classList.contains('is-running');
      found.lang = document.documentElement.lang;
      found.dark = !!root && root.classList.contains('theme-dark');
      found.barWidth = root ? parseInt(getComputedStyle(root).getPropertyValue('--new-bar-width'), 10) : 0;
      found.viewport = [innerWidth, innerHeight];
      const places = JSON.stringify(found);
      // Animations that run for ever (a pulsing mark) never end; the others must have.
      const moving = document.getAnimations().some((a) => a.effect && a.effect.getTiming().iterations !== Infinity);
      still = places === lastPlaces && !moving ? still + 1 : 0;
      lastPlaces = places;
      found.stable = still >= 10;
      found.focus = document.hasFocus() && document.activeElement ? String(document.activeElement.className) : null;
      const key = JSON.stringify(found);
      if (key !== last) console.log('E2E ' + (last = key));
    };
    const frame = () => {
      report();
      requestAnimationFrame(frame);
    };
    frame();
  };
)JS";

}  // namespace velto::testing
