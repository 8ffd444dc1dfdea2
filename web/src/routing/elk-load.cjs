// ELK's bundle, evaluated when the layout worker first asks for its engine:
// imported, the build would evaluate it as part of the script's own start.
module.exports = () => require('elkjs/lib/elk.bundled.js');
