local inside = 0
local outside = 0
local i = 0
for _ = 1, 2000 do
  local j = 0
  for _ = 1, 1000 do
    j = j + 1
    if not (j > i) then
      inside = inside + 1
    else
      outside = outside + 1
    end
  end
  i = i + 1
end
print(inside - outside)
