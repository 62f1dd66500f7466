#!/bin/sh
# Starts the door-lock interface as installed: the program from its folder, which only root
# may change, with the desk's settings, records and log in the data folder that the members
# of doorlock share. The encoder library leaves its files in the working folder, so that is
# the data folder too. What the program makes there is the group's and nobody else's.
umask 0007
cd /var/opt/quorlinstayra-doorlock || exit 1
DOORLOCK_DATA_DIR=/var/opt/quorlinstayra-doorlock
export DOORLOCK_DATA_DIR
exec /opt/quorlinstayra-doorlock/VeltraKandorDoorlock "$@"
