// The skills of the strip and the phases of its primary action: the words the main page's store
// and the Find & Click targets' actions (findTargets.ts) both speak, kept below both of them.
export type Skill = 'auto-click' | 'record' | 'find-click';
export type Phase = 'idle' | 'armed' | 'capturing' | 'running';
export type Trigger = 'user' | 'hotkey';

export const skills: readonly Skill[] = ['auto-click', 'record', 'find-click'];
