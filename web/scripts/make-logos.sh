#!/bin/sh
# Generates the network and stablecoin logos (web/core/ui/logos/*.png): a
# coloured disc with the asset's short mark. Run from web/ after changing the
# table below; the PNGs are committed as page assets.
set -eu
out="core/ui/logos"
mkdir -p "$out"
while read -r key colour mark; do
  size=40
  [ ${#mark} -ge 3 ] && size=30
  [ ${#mark} -ge 4 ] && size=24
  convert -size 128x128 xc:none -fill "$colour" -draw 'circle 64,64 64,2' \
    -fill white -font DejaVu-Sans-Bold -pointsize "$size" -gravity center -annotate 0 "$mark" \
    -depth 8 -strip "PNG32:$out/$key.png"
done <<'TABLE'
btc #F7931A BTC
ltc #345D9D LTC
doge #C2A633 DOGE
eth #627EEA ETH
matic #8247E5 POL
arb #213147 ARB
bnb #F0B90B BNB
op #FF0420 OP
avax #E84142 AVAX
base #0052FF B
ton #0098EA TON
trx #FF060A TRX
sol #9945FF SOL
xrp #23292F XRP
ada #0033AD ADA
xlm #14B6E7 XLM
dot #E6007A DOT
atom #2E3148 ATOM
thorchain #23DCC8 RUNE
near #00C08B NEAR
sui #4DA2FF SUI
apt #1A1A1A APT
usdt #26A17B USDT
usdc #2775CA USDC
dai #F5AC37 DAI
usds #FFB800 USDS
usde #111111 USDe
pyusd #0070E0 PYUSD
fdusd #00B38C FDUSD
qarn #26A17B Q
TABLE
