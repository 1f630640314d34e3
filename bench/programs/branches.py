inside = 0
outside = 0
i = 0
for _ in range(2000):
    j = 0
    for _ in range(1000):
        j = j + 1
        if not j > i:
            inside = inside + 1
        else:
            outside = outside + 1
    i = i + 1
print(inside - outside)
