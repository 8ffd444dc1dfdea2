// ELK's bundle, evaluated on the first call rather than when the worker's
// script starts: starting ELK's runtime costs a fresh worker hundreds of
// milliseconds, which the routing instance, which never lays out, is spared.
module.exports = () => require('elkjs/lib/elk.bundled.js');
