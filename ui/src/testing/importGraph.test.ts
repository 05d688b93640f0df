// The pages' import graph has no loop: a loop makes which module runs first depend on which one a
// page happens to import first (a store's value read before its module ran is undefined).
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { importCycles, importsOf, readSources, type SourceFiles } from './importGraph';

const sources = fileURLToPath(new URL('..', import.meta.url));
const files = (entries: Record<string, string>): SourceFiles => new Map(Object.entries(entries));

describe('the import graph reader', () => {
  it.each([
    ['a named import, a type import and a re-export', "import { a } from './a';\nimport type { B } from '../b/b';\nexport { c } from './c';", ['x/a.ts', 'b/b.ts', 'x/c.ts']],
    ['an import over several lines and a dynamic one', "import {\n  a,\n  b,\n} from './a';\nconst v = () => import('./V.vue');", ['x/a.ts', 'x/V.vue']],
    ['a folder through its index, a side-effect import', "import '../b';\nimport { y } from '../b/index';", ['b/index.ts']],
    ['packages and files not read add nothing', "import { ref } from 'vue';\nimport { n } from './missing';", []],
  ])('reads %s', (_what, text, imported) => {
    const tree = files({ 'x/main.ts': text, 'x/a.ts': '', 'x/c.ts': '', 'x/V.vue': '', 'b/b.ts': '', 'b/index.ts': '' });
    expect(importsOf(tree, 'x/main.ts').sort()).toEqual([...imported].sort());
  });

  it.each([
    ['no loop', { 'a.ts': "import { b } from './b';", 'b.ts': "import { c } from './c';", 'c.ts': '' }, []],
    ['a loop of two through a type import', { 'a.ts': "import { b } from './b';", 'b.ts': "import type { A } from './a';" }, [['a.ts', 'b.ts', 'a.ts']]],
    [
      'a loop of three in a .vue file',
      { 'a.ts': "import V from './V.vue';", 'V.vue': "<script setup lang=\"ts\">\nimport { c } from './c';\n</script>", 'c.ts': "export { a } from './a';" },
      [['V.vue', 'c.ts', 'a.ts', 'V.vue']],
    ],
    ['a file that imports itself', { 'a.ts': "import { a } from './a';" }, [['a.ts', 'a.ts']]],
  ])('finds %s', (_what, tree, cycles) => {
    expect(importCycles(files(tree))).toEqual(cycles);
  });
});

describe('the pages', () => {
  it('import no module that imports them back', () => {
    const tree = readSources(sources, (path) => !/\.test(-d)?\.ts$/.test(path));
    expect(tree.has('stores/newUi.ts')).toBe(true);
    expect(importCycles(tree)).toEqual([]);
  });

  // The folders everything else builds on import nothing above them: the storage and the service
  // addresses nothing of ours, the bridge only those, the analytics no store and no view.
  it.each([
    ['base', []],
    ['bridge', ['base']],
    ['analytics', ['base', 'bridge']],
  ])('in %s import only from %j', (folder, allowed) => {
    const tree = readSources(sources, (path) => !/\.test(-d)?\.ts$/.test(path));
    const upward = [...tree.keys()]
      .filter((path) => path.startsWith(`${folder}/`))
      .flatMap((path) => importsOf(tree, path).map((target) => [path, target]))
      .filter(([, target]) => ![folder, ...allowed].includes(target!.split('/')[0]!));
    expect(upward).toEqual([]);
  });
});
