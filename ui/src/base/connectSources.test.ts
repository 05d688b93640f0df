import { describe, expect, it } from 'vitest';
import { connectSourcesOf } from './connectSources';

describe('the addresses the pages connect to', () => {
  it.each([
    ['nothing configured', {}, []],
    [
      'the three services, as origins',
      {
        VITE_VELTO_ANALYTICS_SERVER_URL: ' https://collect.example/sa?project=velto&remark=online ',
        VITE_VELTO_PUBLIC_IP_URL: 'http://127.0.0.1:8123/ip',
        VITE_VELTO_RELEASE_API_BASE_URL: 'https://api.example:8443/v1/',
      },
      ['https://collect.example', 'http://127.0.0.1:8123', 'https://api.example:8443'],
    ],
    ['one origin twice counts once', { VITE_VELTO_PUBLIC_IP_URL: 'https://a.example/ip', VITE_VELTO_RELEASE_API_BASE_URL: 'https://A.example/api' }, ['https://a.example']],
    ['blank, unreadable and other schemes add nothing', { VITE_VELTO_ANALYTICS_SERVER_URL: '  ', VITE_VELTO_PUBLIC_IP_URL: 'not a url', VITE_VELTO_RELEASE_API_BASE_URL: 'ftp://x.example/' }, []],
    ['the website is opened, not fetched', { VITE_VELTO_WEBSITE_URL: 'https://velto.example/' }, []],
  ])('%s', (_name, env, sources) => {
    expect(connectSourcesOf(env)).toEqual(sources);
  });
});
