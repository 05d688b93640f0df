// The analytics settings, fixed when the pages are built from the build's environment (the service
// addresses and how they are read are in base/addresses.ts).
import { buildEnv as env, readFlag, readText } from '../base/addresses';

export interface AnalyticsSettings {
  analyticsServerUrl: string | null;
  analyticsEnabled: boolean;
  analyticsShowLog: boolean;
  buildChannel: string | null;
  defaultInstallChannel: string | null;
  publicIpUrl: string | null;
}

export const buildSettings: AnalyticsSettings = {
  analyticsServerUrl: readText(env.VITE_VELTO_ANALYTICS_SERVER_URL),
  analyticsEnabled: readFlag(env.VITE_VELTO_ANALYTICS_ENABLED ?? true),
  analyticsShowLog: readFlag(env.VITE_VELTO_ANALYTICS_SHOW_LOG ?? false),
  buildChannel: readText(env.VITE_VELTO_BUILD_CHANNEL ?? 'stable'),
  defaultInstallChannel: readText('official_website'),
  publicIpUrl: readText(env.VITE_VELTO_PUBLIC_IP_URL),
};
