/** Engine configuration. Setters store values unchanged; nothing is validated here. */
export class TolvoConfig {
  /** A configuration with every default; the working directory is the current one. */
  constructor();
  /** Provider, model, API key and base URL from TOLVO_LLM_* and the vendors' key variables. */
  static fromEnv(): TolvoConfig;
  /** The model a run uses: TOLVO_LLM_MODEL when set, else the configured model. */
  getModel(): string;
  getWorkingDir(): string;
  setApiKey(key: string): void;
  setBaseUrl(url: string): void;
  /** Default shell time-out in seconds (converted like an unsigned 32-bit integer). */
  setBashTimeout(seconds: number): void;
  /** Maximum output tokens (converted like an unsigned 32-bit integer). */
  setMaxTokens(tokens: number): void;
  setModel(model: string): void;
  /** "anthropic" or "openai". */
  setProvider(provider: string): void;
  setTemperature(temperature: number): void;
  setWorkingDir(dir: string): void;
}
