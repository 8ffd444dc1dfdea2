// Entry of the page.
import './api/ahead';
import { render } from 'preact';
import './style.css';
import { startClientLog } from './live/clientlog';
import { dropToken } from './state/url';
import { App } from './ui/App';

// A remote access link carries the token once: the answer that served this
// page set the session cookie, so the token leaves the address and is kept
// nowhere.
dropToken(location, (url) => history.replaceState(null, '', url));
startClientLog();
const root = document.getElementById('app');
if (root) render(<App />, root);
