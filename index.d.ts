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

/** One earlier turn of a conversation. Any role other than "assistant" is read as a user turn. */
export interface JsHistoryMessage {
  role: 'user' | 'assistant' | string;
  content: string;
}

/** One stored session, as listed by `listSessions` (newest update first). */
export interface JsSessionSummary {
  id: string;
  title?: string;
  /** RFC 3339 with a numeric offset, e.g. "2025-03-04T05:06:07.250+00:00". */
  createdAt: string;
  updatedAt: string;
  messageCount: number;
  /** Always 0. */
  totalTokens: number;
  tags: string[];
  workingDir: string;
}

/** The current session's status. */
export interface JsSessionStatus {
  id: string;
  messageCount: number;
  /** The effective model (TOLVO_LLM_MODEL when set), not the one the session was created with. */
  model: string;
  /** The configured working directory. */
  workingDir: string;
  /** Estimated tokens of the session's messages. */
  inputTokens: number;
  /** Always 0. */
  outputTokens: number;
  cacheReadTokens?: number;
  cacheCreationTokens?: number;
  persona: string;
  title?: string;
  isDirty: boolean;
}

/** What `compactContext` did. */
export interface JsCompressionResult {
  messagesBefore: number;
  messagesAfter: number;
  tokensBefore: number;
  tokensAfter: number;
  summary?: string;
}

export interface JsModelSwitchResult {
  /** The configured model before the switch (never the environment override). */
  previousModel: string;
  /** The effective model after the switch. */
  newModel: string;
}

export type ConfirmationLevelName = 'None' | 'Once' | 'Always' | 'Dangerous';

/**
 * The events of one run, in the order they happen. Counts are unsigned 32-bit numbers.
 *
 * A run is a series of model turns: each opens with "ThinkingStart", streams the model's reply
 * ("Thinking", "TextDelta", "ToolCallStart", "TokenUsage"), then runs the tools the reply asked
 * for ("ConfirmationRequired", "ToolExecuting", "ToolResult", "Recovery"). The last event is
 * "Done", "Cancelled" or "Error".
 */
export type JsAgentEvent =
  /** Opens every model turn (and again where the model starts a thinking block). */
  | { eventType: 'ThinkingStart' }
  /** One piece of the model's reasoning as it streams, not the whole thought: join the pieces. */
  | { eventType: 'Thinking'; content: string }
  /** One piece of the model's answer text. */
  | { eventType: 'TextDelta'; delta: string }
  /**
   * A tool call begins. `input` is always the text "null": the arguments stream after the call
   * starts. A call that needs approval shows them in `ConfirmationRequired.params`.
   */
  | { eventType: 'ToolCallStart'; id: string; name: string; input: string }
  | { eventType: 'ToolExecuting'; id: string; name: string }
  | { eventType: 'ToolResult'; id: string; output: string; isError: boolean }
  /** The tokens of one model call (one turn), not a running total of the run. */
  | { eventType: 'TokenUsage'; inputTokens: number; outputTokens: number; cacheReadTokens?: number; cacheCreationTokens?: number }
  | { eventType: 'Recovery'; action: string; suggestion?: string }
  /**
   * Answer with `respondToConfirmation(id, approved)`; the run waits (up to 5 minutes, then it
   * counts as refused). `params` is the call's arguments as compact JSON text; a path outside the
   * working directory asks with `{"_type":"path_confirmation","path":...,"reason":...}`.
   * `id` is the question's own, never given to another question of this engine: the tool call's
   * id the first time, with a suffix ("call_0#2") when the model uses that id again or the call
   * asks a second time, so it can differ from the call's id in `ToolCallStart` and `ToolResult`.
   */
  | { eventType: 'ConfirmationRequired'; id: string; tool: string; params: string; level: ConfirmationLevelName }
  | { eventType: 'ContextWarning'; currentTokens: number; limit: number }
  | { eventType: 'ContextCompressed'; messagesBefore: number; messagesAfter: number; tokensSaved: number }
  /**
   * The run finished. `summary` is the text of the last model turn only (earlier turns' text,
   * before their tool calls, is not repeated); absent when that turn had no text. The answer is
   * not stored in the session: collect the `TextDelta` pieces and pass them to
   * `addAssistantMessage`.
   */
  | { eventType: 'Done'; summary?: string }
  /** The run stopped after an `abort` that found it waiting for or reading the model's reply. */
  | { eventType: 'Cancelled' }
  /**
   * The run failed; after an `abort` anywhere else (a tool at work, between two steps) the
   * message is "Agent aborted".
   */
  | { eventType: 'Error'; message: string };

/**
 * The error of every `TolvoSdk` and `TolvoConfig` call. A promise rejects with `code`
 * "GenericFailure"; a wrong argument throws at once, before any promise, with the Node-API status
 * as `code` ("StringExpected", "NumberExpected", "BooleanExpected", "ObjectExpected",
 * "InvalidArg", ...).
 */
export interface TolvoError extends Error {
  code:
    | 'GenericFailure'
    | 'StringExpected'
    | 'NumberExpected'
    | 'BooleanExpected'
    | 'ObjectExpected'
    | 'FunctionExpected'
    | 'InvalidArg'
    | (string & {});
}

/**
 * Called on the JavaScript thread for every event of a run: `(null, event)`, or `(error)` alone
 * (no event) when an event object could not be built; the run goes on either way. Check `error`
 * first: TypeScript then knows `event` is present. The callback must not throw: an exception
 * thrown here is raised as an uncaught exception of the process.
 */
export type AgentEventCallback = (
  ...args: [error: null, event: JsAgentEvent] | [error: TolvoError, event: undefined]
) => void;

/**
 * The engine. The constructor copies the configuration; `init()` builds the engine (providers,
 * session store, prompts, tools). Every method returns a promise; every rejection is a
 * `TolvoError` whose `code` is "GenericFailure". Wrong arguments throw synchronously (a
 * `TolvoError` with "StringExpected", "BooleanExpected", "InvalidArg", ...): `respondToConfirmation`
 * wants a boolean, not a promise of one. Before `init()` every method rejects with
 * "SDK not initialized" (`createSession`: "SDK not initialized. Call init() first.").
 */
export class TolvoSdk {
  constructor(config: TolvoConfig);

  /** Builds a fresh engine; a second init drops the current session without saving it. */
  init(): Promise<void>;

  /**
   * Runs one user message against the current session (appended to it; the answer is not stored).
   * Resolves after the last event (Done, Error or Cancelled) has been handed to the callback and
   * nothing the run started (a tool told to stop that has not yet) is still at work; a tool that
   * cannot stop (stuck in a system call) is waited for at most 2 seconds, then left running with a
   * warning in the log. Throws at once, with "InvalidArg", when `callback` is not a function.
   */
  process(message: string, callback: AgentEventCallback): Promise<void>;
  /**
   * Like `process`, with the caller's history; the session's messages are not read or changed.
   * The persona gives this run its prompt only: its settings (the tools it disables, a read-only
   * shell, its iteration limit, reflection) apply to `process` runs, not to this one.
   */
  processWithHistory(message: string, history: JsHistoryMessage[], callback: AgentEventCallback): Promise<void>;

  /**
   * Answers a "ConfirmationRequired" event (true approves), by that event's `id`. Rejects with
   * "Failed to respond: Invalid confirmation ID: <id>" when nothing waits under that id (already
   * answered, cancelled, timed out, or the run ended); such an answer never reaches a later question.
   */
  respondToConfirmation(confirmationId: string, approved: boolean): Promise<void>;
  hasPendingConfirmations(): Promise<boolean>;
  /** Refuses every pending confirmation: the waiting tool calls end as rejected by the user. */
  cancelAllConfirmations(): Promise<void>;
  /**
   * Stops the most recently started run (an earlier run still going is not reached): a model
   * request or reply in progress ends, a running tool's command is killed, and no further tool
   * call of the run starts. The run then ends with "Cancelled" only when the abort finds it
   * waiting for or reading the model's reply; otherwise (a tool at work, between two steps) it
   * ends with "Error" whose `message` is "Agent aborted". `abort` does not end a wait for a
   * confirmation: call `cancelAllConfirmations` as well. Resolves at once, before the run has
   * ended; the run's `process` promise resolves after its last event.
   */
  abort(): Promise<void>;
  /** Whether the latest run was aborted; false again once the next run starts. */
  isAbortRequested(): Promise<boolean>;

  /** A new session, made current and written to its file at once; resolves with its id. */
  createSession(): Promise<string>;
  resumeSession(sessionId: string): Promise<void>;
  /** Makes the most recently updated session current; null when there is none. */
  latestSession(): Promise<string | null>;
  listSessions(): Promise<JsSessionSummary[]>;
  /** Writes the current session (changes stay in memory until saved). */
  saveSession(): Promise<void>;
  /** Saves, then leaves no current session. */
  closeSession(): Promise<void>;
  deleteSession(sessionId: string): Promise<void>;
  activeSessionId(): Promise<string | null>;

  addUserMessage(content: string): Promise<void>;
  addAssistantMessage(content: string): Promise<void>;
  sessionToHistory(): Promise<JsHistoryMessage[]>;
  getStatus(): Promise<JsSessionStatus>;
  /** Whether the current session has changes that are not saved. */
  isDirty(): Promise<boolean>;
  /** Compresses the session's history (summarising older messages) and saves it. */
  compactContext(): Promise<JsCompressionResult>;
  needsCompression(): Promise<boolean>;
  contextTokenCount(): Promise<number>;

  switchModel(model: string): Promise<JsModelSwitchResult>;
  currentModel(): Promise<string>;
  /** A persona of the prompts folder in use, or "coder", which is always accepted. */
  setPersona(name: string): Promise<void>;
  /**
   * After `init`: "coder" when the prompts folder has a `coder` persona or none at all, else the
   * folder's first persona by name.
   */
  currentPersona(): Promise<string>;
  /** The prompts folder's personas in name order; "coder" only when the folder has one of that name. */
  listPersonas(): Promise<string[]>;
  listTools(): Promise<string[]>;
  /** Whether TOLVO.md exists in the working directory. */
  hasProjectDocumentation(): Promise<boolean>;
  /**
   * Analyses the working directory, writes TOLVO.md and resolves with the analysis as JSON text,
   * once nothing of the analysis run is still at work.
   */
  initProject(): Promise<string>;
}
