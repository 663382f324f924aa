'use strict';
const fs = require('node:fs');
const path = require('node:path');

// TOLVO_ADDON lets tests load another build (for example a sanitizer build).
const addon = process.env.TOLVO_ADDON || path.join(__dirname, 'build', 'tolvo.node');
if (!process.env.TOLVO_ADDON && !fs.existsSync(addon)) {
  throw new Error(
    `tolvo: the native add-on is not built (${addon} is missing). In a checkout, run \`npm run build -- tolvo_addon\` ` +
      '(the add-on alone; `npm run build` builds the tests too); ' +
      'as a dependency, install the system packages (apt-get install g++ cmake make pkg-config libasio-dev ' +
      'libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev libxml2-dev libutf8proc-dev ' +
      'libhowardhinnant-date-dev) and run `npm rebuild tolvo`.',
  );
}
const { TolvoSdk, TolvoConfig } = require(addon);
// Spelled out as a literal so that Node finds the names when an ES module imports them.
module.exports = { TolvoSdk, TolvoConfig };
