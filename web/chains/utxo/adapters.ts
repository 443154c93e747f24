import { UtxoBaseAdapter, type UtxoAdapterDeps, type UtxoRawTransaction } from './utxoBaseAdapter';

export class BitcoinAdapter extends UtxoBaseAdapter {
  constructor(deps: UtxoAdapterDeps = {}) {
    super('bitcoin', deps);
  }
}

export class LitecoinAdapter extends UtxoBaseAdapter {
  constructor(deps: UtxoAdapterDeps = {}) {
    super('litecoin', deps);
  }
}

export interface DogecoinRawTransaction extends UtxoRawTransaction {
  txData: { selectedUtxos: UtxoRawTransaction['selectedUtxos'] };
}

export class DogecoinAdapter extends UtxoBaseAdapter {
  constructor(deps: UtxoAdapterDeps = {}) {
    super('dogecoin', deps);
  }

  protected override decorateRaw(raw: UtxoRawTransaction): DogecoinRawTransaction {
    return { ...raw, txData: { selectedUtxos: raw.selectedUtxos } };
  }
}
