// Entry of the overlay window's page (index.html#/fx): transparent everywhere but what it draws.
import { createPinia } from 'pinia';
import { createApp } from 'vue';
import { createTranslation } from '../i18n';
import OverlayRoot from './OverlayRoot.vue';

document.documentElement.style.background = 'transparent';
document.body.style.background = 'transparent';
document.body.style.margin = '0';

createApp(OverlayRoot).use(createTranslation()).use(createPinia()).mount('#app');
