#!/bin/bash
# Adds the "Pellora-Fax" print queue, which hands every document printed to it to the
# printing user's Pellora (the pellora-fax backend must be installed: cmake --install).
#
#   sudo bash scripts/add-fax-queue.sh [DEVICE-URI]
#
# DEVICE-URI is pellora-fax:/ (jobs go to ~USER/.local/share/pellora/print-queue) or
# pellora-fax:/FOLDER (a spool folder of the administrator's: jobs go to FOLDER/UID, and each
# user's Pellora needs PELLORA_PRINT_QUEUE=FOLDER/UID).
#
# The queue is raw: the backend receives the document as the program printed it, which is
# PDF for today's programs (GTK, Qt, LibreOffice, Firefox, `lp file.pdf`).
set -euo pipefail
uri="${1:-pellora-fax:/}"
case "$uri" in
  pellora-fax:/*) ;;
  *) echo "add-fax-queue: the device URI must start with pellora-fax:/" >&2; exit 2 ;;
esac
lpadmin -p Pellora-Fax -E -v "$uri" -m raw -D "Pellora Fax" -L "Opens in Pellora's fax editor" \
  -o printer-is-shared=false
echo "The print queue Pellora-Fax is ready: print to it from any program."
