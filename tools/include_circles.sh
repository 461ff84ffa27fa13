#!/usr/bin/env bash
# Prints the include circles among the units of serial/ and platform/pc/ (a
# unit is a .h/.cpp pair; unit A needs unit B when one of A's files includes
# B's header). Fails when serial/ has a circle, or platform/pc/ has one
# beyond the safe-point core: a safe point of the CPU reads the clock,
# delivers through the PIC on the I/O bus and lets the idle watch (which asks
# the keyboard and the wake-up) block, and each of those comes back to the
# CPU for its flag or a safe point of its own.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

folders=(serial platform/pc)
safe_point_core=(platform/pc/clock platform/pc/cpu platform/pc/idle platform/pc/io_bus
                 platform/pc/keyboard platform/pc/pic platform/pc/wakeup)

declare -A needs=()  # unit -> the units its files include, space-separated
for folder in "${folders[@]}"; do
  for file in "$folder"/*.h "$folder"/*.cpp; do
    [ -e "$file" ] && needs[${file%.*}]=""
  done
done
mapfile -t units < <(printf '%s\n' "${!needs[@]}" | sort)

for unit in "${units[@]}"; do
  for file in "$unit.h" "$unit.cpp"; do
    [ -e "$file" ] || continue
    while read -r included; do
      if [[ $included != "$unit" && -v needs[$included] ]]; then needs[$unit]+=" $included"; fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(.*\)\.h".*/\1/p' "$file")
  done
done

declare -A reaches=()  # "A B" -> set when A needs B, directly or through others
for unit in "${units[@]}"; do
  queue=(${needs[$unit]})
  while ((${#queue[@]})); do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -v reaches["$unit $next"] ]] && continue
    reaches["$unit $next"]=1
    queue+=(${needs[$next]})
  done
done

declare -A placed=()
failed=0
for unit in "${units[@]}"; do
  [[ -v placed[$unit] ]] && continue
  circle=()
  for other in "${units[@]}"; do
    if [[ -v reaches["$unit $other"] && -v reaches["$other $unit"] ]]; then
      circle+=("$other")
      placed[$other]=1
    fi
  done
  ((${#circle[@]})) || continue
  beyond=()
  for member in "${circle[@]}"; do
    allowed=0
    if [[ $member == platform/pc/* ]]; then
      for core in "${safe_point_core[@]}"; do [[ $member == "$core" ]] && allowed=1; done
    fi
    ((allowed)) || beyond+=("$member")
  done
  if ((${#beyond[@]})); then
    verdict="beyond the allowed core: ${beyond[*]}"
    failed=1
  else
    verdict="allowed"
  fi
  echo "circle (${#circle[@]} units, $verdict): ${circle[*]}"
done
((failed)) || echo "include graph: no circle beyond the safe-point core"
exit "$failed"
