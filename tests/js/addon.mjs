// Loads the add-on under test (TOLVO_ADDON picks another build, for example a sanitizer build).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
export const addon = require('../../index.js');
export const { TolvoConfig } = addon;

// Runs fn with the given environment variables set (undefined removes one), restoring them after.
export function withEnv(vars, fn) {
  const saved = {};
  for (const [k, v] of Object.entries(vars)) {
    saved[k] = process.env[k];
    if (v === undefined) delete process.env[k];
    else process.env[k] = v;
  }
  try {
    return fn();
  } finally {
    for (const [k, v] of Object.entries(saved)) {
      if (v === undefined) delete process.env[k];
      else process.env[k] = v;
    }
  }
}

export const LLM_ENV_CLEAR = {
  TOLVO_LLM_API_KEY: undefined,
  ANTHROPIC_API_KEY: undefined,
  OPENAI_API_KEY: undefined,
  TOLVO_LLM_MODEL: undefined,
  TOLVO_LLM_BASE_URL: undefined,
  TOLVO_LLM_MODE: undefined,
  TOLVO_LLM_TEMPERATURE: undefined,
};
