// Error records in the hosted service's shapes.

/** Account API error: the 2024-01-01 API version answers { code, message }; older clients get { code, error_code, msg }. */
export class AuthError extends Error {
  constructor(status, errorCode, message, extra = {}) {
    super(message);
    this.status = status;
    this.errorCode = errorCode;
    this.extra = extra;
  }
  body(apiVersion) {
    if (apiVersion) return { code: this.errorCode, message: this.message, ...this.extra };
    return { code: this.status, error_code: this.errorCode, msg: this.message, ...this.extra };
  }
}

/** Table API error: { code, details, hint, message }. */
export class RestError extends Error {
  constructor(status, code, message, details = null, hint = null) {
    super(message);
    this.status = status;
    this.code = code;
    this.details = details;
    this.hint = hint;
  }
  body() {
    return { code: this.code, details: this.details, hint: this.hint, message: this.message };
  }
}

/** Gateway error (missing or wrong API key, unknown route): { message, hint? }. */
export class GatewayError extends Error {
  constructor(status, message, hint) {
    super(message);
    this.status = status;
    this.hint = hint;
  }
  body() {
    return this.hint ? { message: this.message, hint: this.hint } : { message: this.message };
  }
}

/** The client closed the connection before its request body had arrived whole. */
export class RequestAborted extends Error {
  constructor() {
    super("request aborted by the client");
  }
}
