#!/bin/sh
# Starts the door-lock interface the way it expects: from its own folder, which is also where
# the encoder library leaves its files, and with group-writable files so that every member of
# the doorlock group can go on using the settings, the records and the log.
umask 0002
cd /opt/quorlinstayra-doorlock || exit 1
exec ./VeltraKandorDoorlock "$@"
