// Entry of the page.
import { render } from 'preact';
import './style.css';
import { askAhead } from './api/http';
import { startClientLog } from './live/clientlog';
import { dropToken } from './state/url';
import { App } from './ui/App';

// A remote access link carries the token once: the answer that served this
// page set the session cookie, so the token leaves the address and is kept
// nowhere.
dropToken(location, (url) => history.replaceState(null, '', url));
startClientLog();
// The start-up's three questions go out before the page is built (see
// `App`): the diagram waits on the manifest's answer.
askAhead(['/api/health', '/api/project', '/api/manifest']);
const root = document.getElementById('app');
if (root) render(<App />, root);
