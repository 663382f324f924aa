// Builds a configuration and shows what the engine would use.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { TolvoConfig } = require('../index.js');

const config = TolvoConfig.fromEnv();
console.log(`model:             ${config.getModel()}`);
console.log(`working directory: ${config.getWorkingDir()}`);
