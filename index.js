'use strict';
const path = require('node:path');

// TOLVO_ADDON lets tests load another build (for example a sanitizer build).
module.exports = require(process.env.TOLVO_ADDON || path.join(__dirname, 'build', 'tolvo.node'));
