// The import graph of the pages' sources, read as text: which of our files each file imports (type
// imports, re-exports and dynamic imports included; packages left out), and the loops in it.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';

// A file's path below the sources' folder ("stores/newUi.ts"), with its text.
export type SourceFiles = Map<string, string>;

const specifiers = /\b(?:import|export)\s+(?:type\s+)?(?:[^'"]*?\s+from\s+)?['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;

export function readSources(folder: string, keep: (path: string) => boolean = () => true): SourceFiles {
  const files: SourceFiles = new Map();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(ts|vue)$/.test(entry.name)) {
        const name = relative(folder, path).split(sep).join('/');
        if (keep(name)) files.set(name, readFileSync(path, 'utf8'));
      }
    }
  };
  walk(folder);
  return files;
}

// The file a relative specifier names, as the bundler finds it; null for a package or a file not read.
function resolve(files: SourceFiles, from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = posix.normalize(posix.join(posix.dirname(from), specifier));
  for (const candidate of [base, `${base}.ts`, `${base}/index.ts`]) if (files.has(candidate)) return candidate;
  return null;
}

export function importsOf(files: SourceFiles, path: string): string[] {
  const found = new Set<string>();
  for (const match of files.get(path)!.matchAll(specifiers)) {
    const target = resolve(files, path, match[1] ?? match[2]!);
    if (target !== null) found.add(target);
  }
  return [...found];
}

// Every loop once, as the files along it from its first file back to that file, in the order a walk
// over the sorted files meets them.
export function importCycles(files: SourceFiles): string[][] {
  const edges = new Map([...files.keys()].map((path) => [path, importsOf(files, path).sort()]));
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const cycles: string[][] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    path.push(file);
    for (const next of edges.get(file)!) {
      if (state.get(next) === 'open') cycles.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of [...files.keys()].sort()) if (!state.has(file)) visit(file);
  return cycles;
}
