import type ElkConstructor from 'elkjs/lib/elk.bundled.js';

declare const loadElk: () => typeof ElkConstructor;
export = loadElk;
