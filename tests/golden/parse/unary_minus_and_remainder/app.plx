always y = -1
always z = -(x + 2) mod 3 * -y
always mod = mod
