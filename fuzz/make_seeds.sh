#!/usr/bin/env bash
# Writes the fuzz targets' seed corpus, fuzz/seeds/<target>/: every line form
# the simulator sends (every row, summer and winter, the repeated hour, a
# leap second month, midnight), settings files like the tests', history
# records and journals, dialing and line files as the Telephony service
# writes them, and modem sessions. Run again after a change of the formats:
#   fuzz/make_seeds.sh [path/to/horalta-modemsim]   (default: build/'s)
set -euo pipefail
sim=${1:-$(dirname "$0")/../build/tools/modemsim/horalta-modemsim}
[ -x "$sim" ] || { echo "make_seeds.sh: no simulator at $sim (build horalta-modemsim first)" >&2; exit 1; }
sim=$(realpath "$sim")
cd "$(dirname "$0")"
rm -rf seeds
mkdir -p seeds/{time_code,line_assembly,settings_file,history,telephony_dialing,telephony_lines,telephony_records,modemsim}

# Bytes as printf escapes: a little-endian 32-bit and 16-bit number, one byte.
le32() { local v=$(( $1 & 0xffffffff )); printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)); }
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
byte() { printf '\\x%02x' $(($1 & 255)); }
put() { printf "$2" > "$1"; }  # $2 holds escapes only where made by the helpers above

# --- time_code: row, Update Date, the PC clock, then the line ---------------
times=(
  2026-01-15T12:00:00Z  # winter
  2026-07-01T12:00:00Z  # summer
  2026-03-29T00:59:59Z  # the last second before summer time
  2026-10-25T00:30:00Z  # the repeated hour, first pass (A)
  2026-10-25T01:30:00Z  # ... second pass (B)
  2016-12-31T23:59:59Z  # a month with a leap second
  2026-12-31T23:59:59Z  # the last second of a year
  1999-12-31T23:59:59Z  # the two-digit years' turn
)
n=0
for row in 0 1 2 3 4; do
  for t in "${times[@]}"; do
    line=$("$sim" --print-line "$row" "$t")
    pc=$(date -u -d "${t%Z}" +%s)
    for update in 0 1; do
      # A PC clock a little off, and off by most of a day, for the date rule.
      for off in 7 -40000; do
        n=$((n + 1))
        { printf "$(byte $row)$(byte $update)$(le32 $((pc + off)))"; printf '%s' "$line"; } \
          > seeds/time_code/line-$n
      done
    done
  done
done

# --- line_assembly: stop line, echo column, read sizes, then the bytes -----
session=$'ATZ\r\r\nOK\r\nATDT0,13034944774\r\r\nCONNECT 9600\r\n'
session+="$("$sim" --print-line 0 2026-12-18T10:00:00Z)"$'\r\n'
session+="$("$sim" --print-line 3 2026-12-18T10:00:01Z)"$'\r\n'
session+=$'Password?> \r\nNO CARRIER\r\n'
# The NIST line's mark is its 50th character, the European line's its 78th.
{ printf '\x00\x32\x03\x01\x50\x07'; printf '%s' "$session"; } > seeds/line_assembly/session
{ printf '\x02\x4e\x00'; printf '%s' "$session"; } > seeds/line_assembly/stop-after-two
{ printf '\x00\x00\x01\x00'; head -c 400 /dev/zero | tr '\0' 'x'; printf '\r\n>?\r'; } \
  > seeds/line_assembly/over-limit

# --- settings_file: files as the program and the tests write them -----------
complete=$'[ZEB]\nCom=3\nCountry=3\nBaud=2400\nCommand=AT&F\nDialType=P\nLine=9,\n'
complete+=$'Host1=1-303-4944774\nHost2=31-00-1111111\nHost3=32-2-3730320\nHost4=49-531-512038\n'
complete+=$'Host5=43-000-222222\nInterval=3\nWait=45\nInterrupt=4\nOptions=1,0,1,0,1,0,1,0,1\n'
complete+=$'Machine=IBM\nFont=Liberation Mono\nColor=255\nStyle=1,400,0,0\n'
complete+=$'Position=10,20,300,200,0,-1,-1\nNoTitle=1\nTopMost=1\nAutoClose=15\nGoodAberration=5\n'
complete+=$'AdjustTime=130\nAdjustInt=6\nCorrect=2\nTdkWait=20\nPower=0\nShowDate=1\nOS=NT\n'
complete+=$'M.M.Timer=0\nTAPI=0\nLocation=Home\nUseArea=1\nDevice=Modem 1\nTray=0\n3D=0\n'
printf '%s' "$complete" > seeds/settings_file/complete
printf '%s' "$complete" | sed 's/$/\r/' > seeds/settings_file/crlf
printf '; kept\n[Ports]\nCOM1=/dev/ttyUSB0\n\n[zeb]\nUnknown=kept\nWait=  77  \n[Other]\nx=1\n[ZEB]\nCom=\n' \
  > seeds/settings_file/sections
printf '[ZEB]\nColor=-1\nStyle=2,-5,300,999999999999\nPosition=1,2\nOptions=9,9,9,9,9,9,9,9,9\nCountry=65541\n' \
  > seeds/settings_file/out-of-range
printf '\0\xff\x01[ZEB\n\0=\n[ZEB]\nWait=\0'"77\n" > seeds/settings_file/noise
: > seeds/settings_file/empty

# --- history: parameters, then ZEBW.HIS, the journal and ZEBW.LOG -----------
# A record: reserved 0 and 4, reserved 8, last date, last time, applied,
# drift rate, hardware phase, reserved 32.
record() { printf "$(le32 $1)$(le32 $2)$(le32 $3)$(le32 $4)$(le32 $5)$(le32 $6)$(le32 $7)$(le32 $8)$(le32 $9)"; }
pc=$(date -u -d 2026-12-18T10:00:00 +%s)
# files machine hisLength journalLength pc setShift setNanos errorHigh errorLow
# ticksInSecond ticksPerSecond goodAberration stepped fraction
params() {
  printf "$(byte $1)$(byte $2)$(byte $3)$(le16 $4)$(le32 $pc)$(le32 $5)$(le32 $6)$(le32 0)$(le32 $7)"
  printf "$(le32 $8)$(le32 100)$(byte $9)$(le32 ${10})$(le32 ${11})"
}
logline=$'12/01/26 10:00:00  +0.35 Synchronization\n'
{ params 5 0 36 0 0 0 350000000 37 0 0 0
  record 0 0 0 20261201 100000 12 4000 0 0; printf '%s' "$logline"; } > seeds/history/drifting
{ params 5 1 36 0 3600 500000000 -1200000000 12 5 130 40
  record 1 2 3 20261110 125555 -300 -2500 47 9; printf '%s' "$logline"; } > seeds/history/ibm-95
journaled_line=$'12/18/26 09:59:58  +0.10 Synchronization\n'
{ params 7 0 36 $((48 + ${#journaled_line})) 0 0 100000000 0 0 0 0
  record 0 0 0 20261201 100000 0 4000 0 0
  printf 'HRJ1'; record 0 0 0 20261218 99944 0 5000 0 0; printf "$(le32 ${#logline})$(le32 0)"; printf '%s' "$journaled_line"
  printf '%s' "$logline"; } > seeds/history/journal
{ params 1 0 20 0 0 0 0 0 0 0 0; record 0 0 0 20261201 100000 0 0 0 0; } > seeds/history/short
{ params 1 0 36 0 0 0 0 0 0 0 0
  record -1 -1 -1 -2147483648 2147483647 -2147483648 1 2147483647 -1; } > seeds/history/extremes

# --- telephony_dialing: options, record size, card, dialing.ini, address ---
dialing=$'[Dialing]\nCurrentLocation=1\nNextLocation=3\nNextCard=3\n\n'
dialing+=$'[Location 1]\nName=Braunschweig\nCountry=DE\nAreaCode=531\nLocalAccess=0,\n'
dialing+=$'LongDistanceAccess=0,\nDialing=tone\nCallWaiting=1\nCancelCallWaiting=#43#\nCard=1\n\n'
dialing+=$'[Location 2]\nName=Boulder\nCountry=US\nAreaCode=303\nLocalAccess=\nLongDistanceAccess=9\n'
dialing+=$'Dialing=pulse\nCallWaiting=0\nCancelCallWaiting=\nCard=0\n\n'
dialing+=$'[Card 1]\nName=Card number after the tone\nNumber=12345678\nLocalRule={number} $ {card}\n'
dialing+=$'LongDistanceRule={trunk} {area} {number} $ {card}\n'
dialing+=$'InternationalRule={intl} {country} {area} {number} $ {card}\n\n'
dialing+=$'[Card 2]\nName=Card number first\nNumber=\nLocalRule={card} # {number}\n'
dialing+=$'LongDistanceRule={card} # {trunk} {area} {number}\n'
dialing+=$'InternationalRule={card} # {intl} {country} {area} {number}\n'
for address in '+49 (531) 512038' '+1 (303) 494-4774' '+43 316 222222' '5551234' '+49 (30) 1234W5678'; do
  n=$((n + 1))
  { printf '\x01\x28\x04\x00'; printf '%s' "$dialing"; printf '\0%s' "$address"; } > seeds/telephony_dialing/address-$n
done
{ printf '\x00\x40\x00\x02'; printf '%s' "$dialing"; printf '\0+49 (531) 512038'; } > seeds/telephony_dialing/small-record

# --- telephony_lines: lines.ini, then a device configuration ---------------
lines=''
for c in 1 2 3 4; do
  lines+=$'[Line'$c$']\nName=Modem on COM'$c$'\nPort=COM'$c$'\nDevice=\nSpeed=9600\nInit=ATE0Q0V1X4\n'
  lines+=$'DialBilling=0\nDialQuiet=1\nDialDialTone=1\nPartialDial=1\n\n'
done
config=$'Name=Modem on COM1\nPort=COM2\nDevice=/dev/ttyUSB0\nSpeed=19200\nInit=AT&F\nDialBilling=1\nDialQuiet=0\nDialDialTone=0\nPartialDial=0\n'
{ printf '%s' "$lines"; printf '\0%s\0' "$config"; } > seeds/telephony_lines/four-lines
{ printf '[Line1]\nName=Old\nPort=com1\nVersion=1.3\nSpeed=300\n; comment\n[Line2]\nDevice=/dev/ttyACM0\n'
  printf '\0Speed=115200\n'; } > seeds/telephony_lines/old-line

# --- telephony_records: the hostile service's answers, one per call -------
: > seeds/telephony_records/plain  # every call succeeds and writes nothing
for i in $(seq 1 12); do printf '\x02\x00'; done > seeds/telephony_records/each-fails-once
# Each record asks for 2000 bytes, then for 40000, then is content.
{ for i in 1 2 3; do printf "\x00\x08$(le32 2000)$(le32 12)\x00\x08$(le32 40000)$(le32 12)"; done; } \
  > seeds/telephony_records/growing
# A lying total size, offsets past the record, a version of 1.3.
{ printf "\x10$(le32 0x00010003)\x08\x0c$(le32 64)$(le32 9999)$(le32 64)"
  printf "\x00\x14$(le32 100)$(le32 100)$(le32 8)$(le32 4000)$(le32 4294967295)"; } \
  > seeds/telephony_records/lying

# --- modemsim: arguments, then (pace, length, bytes) steps ------------------
step() { printf "$(byte $1)$(byte ${#2})"; printf '%s' "$2"; }
{ printf -- '--service\n5551234=3\n--season\nsummer\n--advance\n50'; printf '\0'
  step 1 $'ATZ\r'; step 20 $'ATE1V1X4&D2S7=40\r'; step 20 $'ATDT5551234\r'; } > seeds/modemsim/call
{ printf -- '--fault\n555=drop:3\n--speed\n1200'; printf '\0'
  step 1 $'AT&F\r'; step 10 $'ATDP0,555\r'; step 200 '+++'; step 40 $'ATH\r'; } > seeds/modemsim/drop
{ printf -- '--shift\n-86400\n--modem\nerror'; printf '\0'
  step 1 $'ATI3\r'; step 1 $'ATS0?\r'; step 1 $'A/'; step 255 ''; step 1 $'ATD13034944774;\r'; } > seeds/modemsim/error-modem
{ printf -- '--print-line\n4\n2026-10-25T01:30:00Z'; printf '\0'; } > seeds/modemsim/print-line
echo "make_seeds.sh: $(find seeds -type f | wc -l) seeds"
