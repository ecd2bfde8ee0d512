// Stands in for the till window's command bridge in a plain browser: window.tarvenel.invoke
// answers the till's commands from TILL_CONFIG (set just before this script), applies the print
// command's checks and texts, and records every call in window.__till for the test to read.
(() => {
  const config = TILL_CONFIG;
  for (const [key, value] of Object.entries(config.storage || {})) {
    if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
  }
  const record = { calls: [], console: [], printed: [], fullscreen: false };
  window.__till = record;
  let settings = structuredClone(config.printerSettings);
  let role = structuredClone(config.role);
  // What the web view's storage already held when this window opened (a kept session): written
  // once, so a page that changes it afterwards keeps its change over a reload.
  for (const [key, value] of Object.entries(config.storage ?? {})) {
    if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
  }

  const PAPER_DOTS = { mm58: 384, mm80: 576 };
  const NO_PRINTER = 'No printer is set up on this machine — Settings → Printing';
  const reported = (device, detail) => `device ${device} reported: ${detail}`;

  const pad = (n, w) => String(n).padStart(w, '0');
  const consoleLine = (level, event, detail) => {
    const t = new Date();
    const time = `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1, 2)}-${pad(t.getUTCDate(), 2)} ` +
      `${pad(t.getUTCHours(), 2)}:${pad(t.getUTCMinutes(), 2)}:${pad(t.getUTCSeconds(), 2)}.${pad(t.getUTCMilliseconds(), 3)}`;
    record.console.push(`[till ${time}] ${level.padStart(5)} ${event}` + (detail === undefined ? '' : ` — ${detail}`));
  };

  // Standard Base64, padding required, no white space, leftover bits zero: the till's decoder
  // and its texts for each fault.
  const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const decodeBase64 = (text) => {
    let end = text.length;
    while (end > 0 && text[end - 1] === '=') end--;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (ALPHABET.indexOf(c) < 0 && !(c === '=' && i >= end)) {
        return { error: `Invalid symbol ${text.charCodeAt(i)}, offset ${i}.` };
      }
    }
    if (end % 4 === 1) return { error: `Invalid input length: ${end}` };
    const padding = text.length - end;
    if ((end + padding) % 4 !== 0 || padding !== (4 - (end % 4)) % 4) return { error: 'Invalid padding' };
    const bytes = [];
    let bits = 0;
    let value = 0;
    for (let i = 0; i < end; i++) {
      value = (value << 6) | ALPHABET.indexOf(text[i]);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes.push((value >> bits) & 0xff);
      }
    }
    if (bits > 0 && (value & ((1 << bits) - 1)) !== 0) {
      return { error: `Invalid last symbol ${text.charCodeAt(end - 1)}, offset ${end - 1}.` };
    }
    return { bytes };
  };

  const missing = (command, key) =>
    `invalid arguments for command \`${command}\`, key \`${key}\`: the command misses the required key \`${key}\``;
  const wrongType = (command, key, what) =>
    `invalid arguments for command \`${command}\`, key \`${key}\`: invalid type, expected ${what}`;
  const need = (command, args, key, type) => {
    if (!(key in args) || args[key] === null) throw missing(command, key);
    const v = args[key];
    if (type === 'u32' ? !(Number.isInteger(v) && v >= 0 && v <= 0xffffffff) : typeof v !== type) {
      throw wrongType(command, key, type === 'u32' ? 'u32' : type);
    }
    return v;
  };

  // A printer job to a target: the test's failures by target, else delivered.
  const send = (kind, target, bytes) => {
    const failure = (config.printerFailures || {})[target];
    record.printed.push({ kind, target, bytes, ok: !failure });
    if (failure) throw failure;
    return null;
  };

  const commands = {
    log_event(args) {
      const level = need('log_event', args, 'level', 'string');
      const event = need('log_event', args, 'event', 'string');
      const detail = args.detail === undefined || args.detail === null ? undefined : need('log_event', args, 'detail', 'string');
      consoleLine(level, event, detail);
      return null;
    },
    store_connection: () => config.connection,
    shell_info: () => config.shellInfo,
    toggle_fullscreen() {
      record.fullscreen = !record.fullscreen;
      return record.fullscreen;
    },
    shop_role: () => role,
    set_shop_role(args) {
      role = structuredClone(need('set_shop_role', args, 'role', 'object'));
      return null;
    },
    find_shops: () => config.shops,
    probe_shop(args) {
      const url = need('probe_shop', args, 'url', 'string');
      const answer = (config.probes || {})[url];
      if (typeof answer === 'string') throw answer;
      return answer === true;
    },
    printer_settings: () => settings,
    set_printer_settings(args) {
      settings = structuredClone(need('set_printer_settings', args, 'settings', 'object'));
      return null;
    },
    print_receipt(args) {
      const width = need('print_receipt', args, 'widthDots', 'u32');
      const rows = need('print_receipt', args, 'rows', 'u32');
      const bits = need('print_receipt', args, 'bits', 'string');
      consoleLine('info', 'printer.attempt', `receipt ${width}x${rows} dots`);
      const decoded = decodeBase64(bits);
      if (decoded.error) throw reported('receipt-printer', `bitmap is not valid base64: ${decoded.error}`);
      const expected = rows * Math.ceil(width / 8);
      if (width === 0 || rows === 0 || decoded.bytes.length !== expected) {
        throw reported('receipt-printer', `bitmap is ${width}x${rows} but carries ${decoded.bytes.length} bytes, not ${expected}`);
      }
      const dots = PAPER_DOTS[settings.paper];
      if (width !== dots) throw `the receipt is ${width} dots wide but the paper is ${dots} — check Settings → Printing`;
      const c = settings.connection;
      if (c.kind === 'none') throw NO_PRINTER;
      const target = c.kind === 'network' ? c.address : c.name ?? 'the default printer';
      return send('receipt', target, { widthDots: width, rows, bits });
    },
    test_print(args) {
      const address = args.address === undefined || args.address === null ? undefined : need('test_print', args, 'address', 'string');
      if (address !== undefined) {
        if (address === '') throw 'device receipt-printer is not connected';
        return send('test', address, null);
      }
      const c = settings.connection;
      if (c.kind === 'none') throw NO_PRINTER;
      return send('test', c.kind === 'network' ? c.address : c.name ?? 'the default printer', null);
    },
    open_cash_drawer() {
      throw 'device cash-drawer is not connected';
    },
    installed_printers: () => config.installedPrinters,
    scan_printers: () => config.scannedPrinters,
  };

  const invoke = async (cmd, args) => {
    const given = args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args));
    record.calls.push({ cmd: String(cmd), args: given });
    const command = Object.prototype.hasOwnProperty.call(commands, cmd) ? commands[cmd] : null;
    if (!command) throw `command \`${cmd}\` not found`;
    const answer = command(given);
    return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
  };
  Object.defineProperty(window, 'tarvenel', { value: Object.freeze({ invoke }), writable: false, configurable: false });
})();
