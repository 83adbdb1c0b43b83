# A 26-inch wheel for the ride, chosen under gdb as a rider would: from
# the main menu's wait for a key, settings (1), wheel size (2), 26 inches
# (3), confirm (A), back (F), each key pressed at the firmware's next wait
# for one. Ends at the main menu, with no breakpoint left.
break keypad_getchar
monitor key 1
continue
monitor key 2
continue
monitor key 3
continue
monitor key A
continue
monitor key F
continue
delete
