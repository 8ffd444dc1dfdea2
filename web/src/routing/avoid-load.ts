// Loads the connector router's WebAssembly module, inlined into the routing
// worker's script (the file set has no room for a separate .wasm file).
import { AvoidLib, type Avoid } from 'libavoid-js';
import wasmUrl from 'libavoid-wasm/libavoid.wasm?url';

export async function loadAvoid(): Promise<Avoid> {
  await AvoidLib.load(wasmUrl);
  return AvoidLib.getInstance();
}
