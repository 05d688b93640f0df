// Entry of the main window's page: a see-through document, translation and stores, then the root.
import { createPinia } from 'pinia';
import { createApp } from 'vue';
import { createTranslation } from '../i18n';
import NewRoot from './NewRoot.vue';

document.documentElement.style.background = 'transparent';
document.body.style.background = 'transparent';
document.body.style.margin = '0';

createApp(NewRoot).use(createTranslation()).use(createPinia()).mount('#new-root');
