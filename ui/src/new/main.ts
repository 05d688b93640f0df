// Entry of the main window's page: a see-through document, translation and stores, then the root
// inside the theme and message providers.
import { createPinia } from 'pinia';
import { createApp } from 'vue';
import { createTranslation } from '../i18n';
import NewRoot from './NewRoot.vue';
import './theme.css';

createApp(NewRoot).use(createTranslation()).use(createPinia()).mount('#new-root');
