// Entry of the overlay window's page (index.html#/fx): transparent everywhere but what it draws.
import { createApp } from 'vue';
import { createTranslation } from '../i18n';
import OverlayRoot from './OverlayRoot.vue';

for (const element of [document.documentElement, document.body]) {
  element.style.background = 'transparent';
  element.style.width = '100%';
  element.style.height = '100%';
}
document.body.style.margin = '0';
const app = document.getElementById('app');
if (app) Object.assign(app.style, { width: '100%', height: '100%', background: 'transparent', pointerEvents: 'none' });

createApp(OverlayRoot).use(createTranslation()).mount('#app');
