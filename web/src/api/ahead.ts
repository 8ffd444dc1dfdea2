// The start-up's three questions, asked as soon as the page's script runs,
// before the rest of it is initialised: the diagram waits on the manifest's
// answer (see `App`). The page's entry imports this module first.
import { askAhead } from './http';

askAhead(['/api/health', '/api/project', '/api/manifest']);
